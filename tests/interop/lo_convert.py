"""Converts files with one LibreOffice process: each job is loaded with its own import filter and
options (a dBase table with its charset) and stored with an export filter. The command line
cannot do this: soffice --convert-to takes one --infilter for every file, and each start of
LibreOffice costs many seconds.

    lo_convert.py PROFILE_DIR JOBS.json

JOBS.json: a list of {"in", "out", "import", "import_options", "export", "export_options"}."""
import json
import os
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue


def props(**kw):
    out = []
    for k, v in kw.items():
        p = PropertyValue()
        p.Name, p.Value = k, v
        out.append(p)
    return tuple(out)


def url(path):
    return uno.systemPathToFileUrl(os.path.abspath(path))


def main():
    profile, jobs_file = sys.argv[1], sys.argv[2]
    jobs = json.load(open(jobs_file))
    pipe = "reclib_interop_%d" % os.getpid()
    office = subprocess.Popen(
        ["soffice", "-env:UserInstallation=" + url(profile), "--headless", "--invisible", "--norestore",
         "--nologo", "--nodefault", "--accept=pipe,name=%s;urp;" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        ctx = None
        deadline = time.time() + 120
        while ctx is None:
            try:
                ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            except Exception:
                if time.time() > deadline or office.poll() is not None:
                    raise SystemExit("LibreOffice did not start")
                time.sleep(0.5)
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        failed = 0
        for job in jobs:
            doc = desktop.loadComponentFromURL(
                url(job["in"]), "_blank", 0,
                props(Hidden=True, FilterName=job["import"], FilterOptions=job.get("import_options", "")))
            if doc is None:
                print("cannot load", job["in"], file=sys.stderr)
                failed += 1
                continue
            try:
                doc.storeToURL(url(job["out"]),
                               props(FilterName=job["export"], FilterOptions=job.get("export_options", "")))
            finally:
                doc.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass  # the bridge goes down with the office
        return 1 if failed else 0
    finally:
        try:
            office.wait(timeout=60)
        except subprocess.TimeoutExpired:
            office.kill()
            office.wait()


if __name__ == "__main__":
    sys.exit(main())
