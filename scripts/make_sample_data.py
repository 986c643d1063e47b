#!/usr/bin/env python3
"""Writes the sample program directory's instrument data files from public
physical data: standard atomic weights (IUPAC; for elements without stable
isotopes the mass number of a long-lived isotope), common oxide formulas and
the 2d spacings of common analysing crystals. Run from the repository root."""
import os

OUT = os.path.join(os.path.dirname(__file__), "..", "sample")

def write(name, lines):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp1252"))

# name, 2d (angstrom), K (refractive correction, approximate), description, usual line
CRYSTALS = [
    ("LIF", 4.0267, 0.000058, "Lithium fluoride (200)", "ka"),
    ("LIFH", 4.0267, 0.000058, "Lithium fluoride (200), large area", "ka"),
    ("PET", 8.742, 0.000144, "Pentaerythritol (002)", "ka"),
    ("PETH", 8.742, 0.000144, "Pentaerythritol (002), large area", "ka"),
    ("TAP", 25.757, 0.00174, "Thallium acid phthalate (1010)", "ka"),
    ("RAP", 26.121, 0.00174, "Rubidium acid phthalate (001)", "ka"),
    ("KAP", 26.632, 0.00174, "Potassium acid phthalate (1010)", "ka"),
    ("ADP", 10.64, 0.0003, "Ammonium dihydrogen phosphate (101)", "ka"),
    ("QTZ", 6.687, 0.0001, "Quartz (1011)", "ka"),
    ("GE", 6.532, 0.0001, "Germanium (111)", "ka"),
    ("STE", 100.4, 0.0185, "Lead stearate multilayer", "ka"),
    ("LDE1", 60.0, 0.0082, "W/Si synthetic multilayer", "ka"),
    ("LDE2", 98.0, 0.0117, "Ni/C synthetic multilayer", "ka"),
    ("LDEB", 145.0, 0.014, "Mo/B4C synthetic multilayer", "ka"),
]

# Z, symbol, atomic weight, cations, oxygens of the usual oxide
ELEMENTS = [
    (1, "H", 1.008, 2, 1), (2, "He", 4.0026, 1, 0), (3, "Li", 6.94, 2, 1), (4, "Be", 9.0122, 1, 1),
    (5, "B", 10.81, 2, 3), (6, "C", 12.011, 1, 2), (7, "N", 14.007, 2, 5), (8, "O", 15.999, 1, 0),
    (9, "F", 18.998, 1, 0), (10, "Ne", 20.180, 1, 0), (11, "Na", 22.990, 2, 1), (12, "Mg", 24.305, 1, 1),
    (13, "Al", 26.982, 2, 3), (14, "Si", 28.085, 1, 2), (15, "P", 30.974, 2, 5), (16, "S", 32.06, 1, 3),
    (17, "Cl", 35.45, 1, 0), (18, "Ar", 39.948, 1, 0), (19, "K", 39.098, 2, 1), (20, "Ca", 40.078, 1, 1),
    (21, "Sc", 44.956, 2, 3), (22, "Ti", 47.867, 1, 2), (23, "V", 50.942, 2, 5), (24, "Cr", 51.996, 2, 3),
    (25, "Mn", 54.938, 1, 1), (26, "Fe", 55.845, 1, 1), (27, "Co", 58.933, 1, 1), (28, "Ni", 58.693, 1, 1),
    (29, "Cu", 63.546, 1, 1), (30, "Zn", 65.38, 1, 1), (31, "Ga", 69.723, 2, 3), (32, "Ge", 72.630, 1, 2),
    (33, "As", 74.922, 2, 3), (34, "Se", 78.971, 1, 2), (35, "Br", 79.904, 1, 0), (36, "Kr", 83.798, 1, 0),
    (37, "Rb", 85.468, 2, 1), (38, "Sr", 87.62, 1, 1), (39, "Y", 88.906, 2, 3), (40, "Zr", 91.224, 1, 2),
    (41, "Nb", 92.906, 2, 5), (42, "Mo", 95.95, 1, 3), (43, "Tc", 98.0, 2, 7), (44, "Ru", 101.07, 1, 2),
    (45, "Rh", 102.91, 2, 3), (46, "Pd", 106.42, 1, 1), (47, "Ag", 107.87, 2, 1), (48, "Cd", 112.41, 1, 1),
    (49, "In", 114.82, 2, 3), (50, "Sn", 118.71, 1, 2), (51, "Sb", 121.76, 2, 3), (52, "Te", 127.60, 1, 2),
    (53, "I", 126.90, 1, 0), (54, "Xe", 131.29, 1, 0), (55, "Cs", 132.91, 2, 1), (56, "Ba", 137.33, 1, 1),
    (57, "La", 138.91, 2, 3), (58, "Ce", 140.12, 1, 2), (59, "Pr", 140.91, 2, 3), (60, "Nd", 144.24, 2, 3),
    (61, "Pm", 145.0, 2, 3), (62, "Sm", 150.36, 2, 3), (63, "Eu", 151.96, 2, 3), (64, "Gd", 157.25, 2, 3),
    (65, "Tb", 158.93, 2, 3), (66, "Dy", 162.50, 2, 3), (67, "Ho", 164.93, 2, 3), (68, "Er", 167.26, 2, 3),
    (69, "Tm", 168.93, 2, 3), (70, "Yb", 173.05, 2, 3), (71, "Lu", 174.97, 2, 3), (72, "Hf", 178.49, 1, 2),
    (73, "Ta", 180.95, 2, 5), (74, "W", 183.84, 1, 3), (75, "Re", 186.21, 2, 7), (76, "Os", 190.23, 1, 4),
    (77, "Ir", 192.22, 1, 2), (78, "Pt", 195.08, 1, 2), (79, "Au", 196.97, 2, 3), (80, "Hg", 200.59, 1, 1),
    (81, "Tl", 204.38, 2, 1), (82, "Pb", 207.2, 1, 1), (83, "Bi", 208.98, 2, 3), (84, "Po", 209.0, 1, 2),
    (85, "At", 210.0, 1, 0), (86, "Rn", 222.0, 1, 0), (87, "Fr", 223.0, 2, 1), (88, "Ra", 226.0, 1, 1),
    (89, "Ac", 227.0, 2, 3), (90, "Th", 232.04, 1, 2), (91, "Pa", 231.04, 2, 5), (92, "U", 238.03, 1, 2),
    (93, "Np", 237.0, 1, 2), (94, "Pu", 244.0, 1, 2), (95, "Am", 243.0, 1, 2), (96, "Cm", 247.0, 2, 3),
    (97, "Bk", 247.0, 1, 2), (98, "Cf", 251.0, 2, 3), (99, "Es", 252.0, 2, 3),
    # Fm-257 would pass the suite's 254 limit; Fm-253 is used instead.
    (100, "Fm", 253.0, 2, 3),
]

def usual_line(z):
    """A usual analytical line and crystal for microanalysis."""
    if z <= 32:
        line = "ka"
        crystal = ("LDEB" if z <= 5 else "LDE1" if z <= 8 else "TAP" if z <= 14 else
                   "PET" if z <= 21 else "LIF")
    elif z <= 71:
        line = "la"
        crystal = "TAP" if z <= 37 else "PET" if z <= 56 else "LIF"
    else:
        line = "ma"
        crystal = "TAP" if z <= 75 else "PET"
    return line, crystal

def crystals():
    write("CRYSTALS.DAT", ['"%s", %g, %g, "%s", "%s"' % c for c in CRYSTALS])

def elements():
    lines = []
    for z, sym, w, cat, oxy in ELEMENTS:
        line, crystal = usual_line(z)
        lines.append('%d, "%s", "%s", "%s", "%s", %g, %d, %d' % (z, sym.lower(), sym, line, crystal, w, cat, oxy))
    assert len(lines) == 100
    write("ELEMENTS.DAT", lines)

def row(values, label, fmt="%s"):
    return "".join(("%8s" % (fmt % v)) for v in values) + '        "%s"' % label

def quoted(values):
    return ['"%s"' % v for v in values]

def motors():
    # Four tunable spectrometers (sin-theta units x 1e5), then the stage X, Y, Z in mm.
    spec, stage = 4, 3
    rows = [
        (quoted(["Spec2", "Spec3", "Spec4", "Spec5", "X", "Y", "Z"]), "Motor Labels"),
        ([17000] * spec + [-50, -50, 0], "Low Limits"),
        ([87000] * spec + [50, 50, 25], "High Limits"),
        ([1] * spec + [0.001] * stage, "Units Per Step"),
        ([0.5] * spec + [0.0005] * stage, "Position Tolerances"),
        ([1] * (spec + stage), "Motor Directions"),
        ([100] * spec + [10000] * stage, "Steps Per Unit"),
        ([20000] * spec + [4000] * stage, "Velocities"),
        ([40000] * spec + [8000] * stage, "Accelerations"),
        ([5000] * spec + [1000] * stage, "Base Velocities"),
        ([1] * (spec + stage), "Proportional Gains"),
        ([10] * (spec + stage), "Integral Gains"),
        ([100] * (spec + stage), "Derivative Gains"),
        ([2] * (spec + stage), "Integration Limits"),
        ([11] * (spec + stage), "Motion Controller Modes"),
        ([1] * (spec + stage), "Joystick Fast Speeds"),
        ([0.5] * (spec + stage), "Joystick Slow Speeds"),
        ([0.002] * spec + [0.001] * stage, "Backlash Fractions"),
        ([0] * (spec + stage), "Default Positions (0: high limit for spectrometers, middle for the stage)"),
    ]
    assert len(rows) == 19
    write("MOTORS.DAT", [row(v, l) for v, l in rows])

def scalers():
    n = 5
    rows = [
        (quoted(["Fix1", "Sp2", "Sp3", "Sp4", "Sp5"]), "Scaler Labels"),
        (quoted(["c", "", "", "", ""]), "Fixed Scaler Elements"),
        (quoted(["ka", "", "", "", ""]), "Fixed Scaler X-ray Lines"),
        ([0, 2, 2, 2, 2], "Crystal Flip Flags"),
        ([0, 0.5, 0.5, 0.5, 0.5], "Crystal Flip Positions"),
        ([1, 2, 2, 2, 4], "Number of Crystals"),
        (quoted(["LDE2", "TAP", "LIF", "PET", "LDE1"]), "Crystal 1"),
        (quoted(["", "PET", "PET", "LIF", "TAP"]), "Crystal 2"),
        (quoted(["", "", "", "", "LDE2"]), "Crystal 3"),
        (quoted(["", "", "", "", "LDEB"]), "Crystal 4"),
        (quoted([""] * n), "Crystal 5"),
        (quoted([""] * n), "Crystal 6"),
        ([2.5, 3, 3, 3, 3], "Deadtimes (microseconds)"),
        ([140] * n, "Rowland Circle Diameters (mm)"),
        ([160] * n, "Spectrometer Lengths (mm)"),
        ([100] * n, "Spectrometer Offsets (mm)"),
        ([100] * n, "Peak Scan Points"),
        ([10] * n, "Peak Iterations"),
        ([150] * n, "Peaking Start Sizes"),
        ([30] * n, "Peaking Stop Sizes"),
        ([10] * n, "Wavescan Points"),
        ([20] * n, "Wavescan Sizes"),
        ([100] * n, "Quickscan Speeds"),
        ([1650, 1700, 1700, 1650, 1700], "Default Biases (V)"),
        ([32] * n, "Default Gains"),
        ([0.5] * n, "Default Baselines (V)"),
        ([9.5] * n, "Default Windows (V)"),
        ([1] * n, "Default Integral Modes"),
        ([1] * n, "Counter Timer Channels"),
        ([1] * n, "Counter Time Factors"),
        ([1] * n, "Efficiency Factors"),
        ([1] * n, "Detector Factors"),
        ([0] * n, "Off-peak Factors (-1: none)"),
        ([400] * n, "Maximum Count Rates (kcps)"),
        ([0] * n, "Deadtime Orders (0: from the deadtime)"),
    ]
    assert len(rows) == 35
    write("SCALERS.DAT", [row(v, l) for v, l in rows])

REFERENCE = ["XLINE.DAT", "XEDGE.DAT", "XFLUR.DAT", "ABSORB.DAT", "EMPMAC.DAT", "EMPAPF.DAT",
             "LINEMU.DAT", "CITZMU.DAT", "EMPFAC.DAT", "EMPPHA.DAT"]

def reference():
    # The suite's quantitative programs read these; Tarvex only checks that they are there.
    for name in REFERENCE:
        write(name, ['"%s: reference table of the suite\'s analysis programs (not read by Tarvex)"' % name])
    # A zero-length file is an empty SQLite database.
    open(os.path.join(OUT, "STANDARD.MDB"), "wb").close()

if __name__ == "__main__":
    crystals()
    elements()
    motors()
    scalers()
    reference()
