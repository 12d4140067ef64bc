#!/usr/bin/env python3
"""Writes data/customers.csv, the sample table of `reclib demo`.

Deterministic (fixed seed): running it again gives the same file byte for byte.
Columns: ID, NAME, CITY, AMOUNT (two decimals), JOINED (ISO date), ACTIVE (T/F), NOTES (memo).
"""
import csv
import datetime
import os
import random
import sys

FIRST = """Anna Ben Clara David Emma Felix Greta Hugo Ida Jonas Karin Lukas Marie Nils Olga Paul Rosa
Simon Tanja Ulrich Vera Walter Yvonne Zoe Adam Bruno Carla Dora Erik Frieda Georg Helga Ingo Julia
Klaus Lena Martin Nora Oskar Petra Ralf Sabine Thomas Ute Viktor Wilma Alice Bernard Chloe Daniel
Elise Francois Gabriel Helene Isabelle Jacques Louise Marcel Nathalie Olivier Pierre Sophie""".split()
LAST = """Mueller Schmidt Schneider Fischer Weber Meyer Wagner Becker Schulz Hoffmann Koch Richter Klein
Wolf Schroeder Neumann Schwarz Braun Zimmermann Krueger Hofmann Hartmann Lange Werner Krause Lehmann
Martin Bernard Dubois Thomas Robert Richard Petit Durand Leroy Moreau Simon Laurent Lefebvre Michel
Garcia David Bertrand Roux Vincent Fournier Morel Girard Andre Mercier Smith Jones Taylor Brown
Wilson Evans Walker Wright Robinson Thompson""".split()
CITIES = """Berlin Hamburg Munich Cologne Frankfurt Stuttgart Leipzig Dresden Hanover Nuremberg Paris Lyon
Marseille Toulouse Nice Nantes Strasbourg Bordeaux Lille Rennes London Manchester Leeds Bristol
Glasgow Vienna Zurich Geneva Basel Brussels""".split()
NOTES = [
    "Prefers contact by letter.",
    "Pays by bank transfer, usually within ten days.",
    "Asked for the spring catalogue.",
    "Moved from {old} in {year}; new address confirmed.",
    "Complained about a late delivery; sent a voucher.",
    "Wholesale customer: discount agreed, see contract {n}.",
    "Call before delivering, the gate is locked after 6 pm.",
    "Interested in the \"premium\" service, follow up next quarter.",
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "data", "customers.csv")
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    rnd = random.Random(1989)
    start = datetime.date(1985, 1, 1).toordinal()
    with open(out, "w", newline="", encoding="latin-1") as f:
        w = csv.writer(f, lineterminator="\r\n")
        w.writerow(["ID", "NAME", "CITY", "AMOUNT", "JOINED", "ACTIVE", "NOTES"])
        for i in range(1, rows + 1):
            name = f"{rnd.choice(LAST)}, {rnd.choice(FIRST)}"
            city = rnd.choice(CITIES)
            amount = round(rnd.lognormvariate(6, 1.2), 2)
            if amount >= 10000000:
                amount = 9999999.99
            if rnd.random() < 0.05:
                amount = -round(rnd.uniform(1, 500), 2)  # credit notes
            joined = "" if rnd.random() < 0.02 else datetime.date.fromordinal(start + rnd.randrange(14000)).isoformat()
            active = "T" if rnd.random() < 0.8 else "F"
            notes = ""
            if rnd.random() < 0.4:
                parts = [n.format(old=rnd.choice(CITIES), year=rnd.randrange(1990, 2024), n=rnd.randrange(100, 999))
                         for n in rnd.sample(NOTES, rnd.randrange(1, 4))]
                notes = "\n".join(parts)
            w.writerow([i, name, city, f"{amount:.2f}", joined, active, notes])


if __name__ == "__main__":
    main()
