"""DBF tables, DBT/FPT memo files and NDX/NTX indexes through libreclib (ctypes).

    with reclib.Table("people.dbf") as t:
        for rec in t: ...
"""
from ._lib import ReclibError, terminate
from .table import Table, Field, RoundedWarning
from .index import Index

__all__ = ["Table", "Field", "Index", "ReclibError", "RoundedWarning", "terminate"]
__version__ = "1.0.0"
