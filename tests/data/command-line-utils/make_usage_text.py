#!/usr/bin/python3
"""Writes the usage text quellmix prints after `quellmix -help`, worked out from the option table as
the tool documents it (categories, flags, types, defaults, help texts) and the usage layout:

  Usage: <program>  [[[-flag] [option]] ...]
  Required: <>; Optional: []; Flagless arguments must be in order.
  then per record its header line, or " [-flag type]" filled with blanks to W + 1 characters, where
  W is the widest len(flag) + 2 + len(type) + 2, then "   <help> {<value>}";
  and last the argument-file switch.

Values print as %d (integer, unsigned), %e (double), the text or null (str), T or F (bool).

Usage: make_usage_text.py OUTPUT [flag=value ...]   (values override the defaults shown)
"""
import sys

# (flag, type, default, help); ("header", text) for a category header.
OPTIONS = [
    ("header", '**** Facility location (FL) function'),
    ('flfilename', 'str', None, 'Facility location input matrix .csv, .npy, or .bin file name.'),
    ('flrows', 'integer', -1, 'Number of rows in the case of a FL binary file.'),
    ('flcols', 'integer', -1, 'Number of cols in the case of a FL binary file.'),
    ('flresponsibility', 'double', 1.0, 'Responsibility of FL function when used with other functions.'),
    ('fltransformation', 'str', "", 'Matrix transformation spec for FL input matrix.'),
    ('flsoftness', 'double', 0.0, 'Softness parameter for facility location, softness >=0 where 0 means hard.'),
    ('flnonormalize', 'bool', False, 'Do not normalize FL function so that it is not in [0,1] range.'),
    ('flmatrixfree', 'str', "auto", "auto|always|never: form FL's similarity of features block by block, never holding the n x n matrix (auto: when it would not fit in memory)."),
    ('flcentralityresponsibility', 'double', 0.0, "Responsibility of centrality modular function computed via the FL function's input matrix."),
    ('flcentralityspec', 'str', "ROWMIN()", 'String to specify type of centrality to use for FL.'),
    ('flcentralitytransformation', 'str', "", "Centrality transformation spec for FL's centrality vector."),
    ('flcentralityccfspec', 'str', "LINEAR()", 'CCF spec string to use to make FL centrality submodular.'),
    ('flohexpand', 'bool', False, 'Treat FL input matrix as integer encoded one-hot & expand to dense 0/1 valued one-hot before using.'),
    ('flasymiterations', 'integer', 0, 'Number of iterations to transform FL into a CCMI-based asymmetric FL function. 0 = no transformation.'),
    ('fl-set-contraction', 'str', None, "FL contraction set C: f' : 2^{V} \\to \\R, where f'(A) = f(A \\cup C) - f(C)."),
    ('fl-set-attraction', 'str', None, 'FL attraction set A to form CMI function: g(X) = I_f(X;A|N).'),
    ('fl-set-neglect', 'str', None, 'FL neglect set N (which may be empty) to form CMI function: g(X) = I_f(X;A|N).'),
    ('flsavefinaltransformedmatrix', 'str', None, "File name (.npy, .csv) to save FL's final matrix after all transformations and mods."),
    ('flsavefinalcentralityvector', 'str', None, "File name (.npy, .csv) to save FL's final centrality vector after all transformations and mods."),
    ("header", '**** Facility location (FL2) function'),
    ('fl2filename', 'str', None, 'Facility location input matrix .csv, .npy, or .bin file name.'),
    ('fl2rows', 'integer', -1, 'Number of rows in the case of a FL2 binary file.'),
    ('fl2cols', 'integer', -1, 'Number of cols in the case of a FL2 binary file.'),
    ('fl2responsibility', 'double', 1.0, 'Responsibility of FL2 function when used with other functions.'),
    ('fl2transformation', 'str', "", 'Matrix transformation spec for FL2 input matrix.'),
    ('fl2softness', 'double', 0.0, 'Softness parameter for facility location, softness >=0 where 0 means hard.'),
    ('fl2nonormalize', 'bool', False, 'Do not normalize FL2 function so that it is not in [0,1] range.'),
    ('fl2centralityresponsibility', 'double', 0.0, "Responsibility of centrality modular function computed via the FL2 function's input matrix."),
    ('fl2centralityspec', 'str', "ROWMIN()", 'String to specify type of centrality to use for FL2.'),
    ('fl2centralitytransformation', 'str', "", "Centrality transformation spec for FL2's centrality vector."),
    ('fl2centralityccfspec', 'str', "LINEAR()", 'CCF spec string to use to make FL2 centrality submodular.'),
    ('fl2ohexpand', 'bool', False, 'Treat FL2 input matrix as integer encoded one-hot & expand to dense 0/1 valued one-hot before using.'),
    ('fl2asymiterations', 'integer', 0, 'Number of iterations to transform FL2 into a CCMI-based asymmetric FL function. 0 = no transformation.'),
    ('fl2-set-contraction', 'str', None, "FL2 contraction set C: f' : 2^{V} \\to \\R, where f'(A) = f(A \\cup C) - f(C)."),
    ('fl2-set-attraction', 'str', None, 'FL2 attraction set A to form CMI function: g(X) = I_f(X;A|N).'),
    ('fl2-set-neglect', 'str', None, 'FL2 neglect set N (which may be empty) to form CMI function: g(X) = I_f(X;A|N).'),
    ('fl2savefinaltransformedmatrix', 'str', None, "File name (.npy, .csv) to save FL2's final matrix after all transformations and mods."),
    ('fl2savefinalcentralityvector', 'str', None, "File name (.npy, .csv) to save FL2's final centrality vector after all transformations and mods."),
    ("header", '**** SParse Facility Location (SPFL) function'),
    ('spflfilename', 'str', None, 'Sparse FL input sparse matrix .csv or python scipy .npz file name.'),
    ('spflrows', 'integer', -1, 'Number of rows in the case of a sparse SPFL binary file.'),
    ('spflcols', 'integer', -1, 'Number of cols in the case of a sparse SPFL binary file.'),
    ('spfltransformation', 'str', None, 'Matrix transformation spec for SPFL sparse input matrix.'),
    ('spflresponsibility', 'double', 1.0, 'Responsibility of sparse FL function when used with other functions.'),
    ('spflsoftness', 'double', 0.0, 'Softness parameter for sparse facility location, softness >=0 where 0 means hard.'),
    ('spflnonormalize', 'bool', False, 'Do not normalize SPFL function so that it is not in [0,1] range.'),
    ('spfl-set-contraction', 'str', None, "SPFL contraction set C: f' : 2^{V} \\to \\R, where f'(A) = f(A \\cup C) - f(C)."),
    ('spfl-set-attraction', 'str', None, 'SPFL attraction set A to form CMI function: g(X) = I_f(X;A|N).'),
    ('spfl-set-neglect', 'str', None, 'SPFL neglect set N (which may be empty) to form CMI function: g(X) = I_f(X;A|N).'),
    ("header", '**** Sum-Sum Dispersion (SSD) function.'),
    ('ssdfilename', 'str', None, 'Input matrix file for SSD function.'),
    ('ssdrows', 'integer', -1, 'Number of rows in the case of a SSD binary file.'),
    ('ssdcols', 'integer', -1, 'Number of cols in the case of a SSD binary file.'),
    ('ssdtransformation', 'str', "", 'Matrix transformation spec for SSD input matrix'),
    ('ssdresponsibility', 'double', 1.0, 'Responsibility of SSD function when used with other functions.'),
    ('ssdnonormalize', 'bool', False, 'Do not [0,1] normalize the SSD function'),
    ("header", '**** Sum-Sum Dispersion (SSD2) function.'),
    ('ssd2filename', 'str', None, 'Input matrix file for SSD2 function.'),
    ('ssd2rows', 'integer', -1, 'Number of rows in the case of a SSD2 binary file.'),
    ('ssd2cols', 'integer', -1, 'Number of cols in the case of a SSD2 binary file.'),
    ('ssd2transformation', 'str', "", 'Matrix transformation spec for SSD2 input matrix'),
    ('ssd2responsibility', 'double', 1.0, 'Responsibility of SSD2 function when used with other functions.'),
    ('ssd2nonormalize', 'bool', False, 'Do not [0,1] normalize the SSD2 function'),
    ("header", '**** SParse Sum Sum Dispersion (SPSSD), redundancy function'),
    ('spssdfilename', 'str', None, 'Input matrix file for SPSSD function.'),
    ('spssdresponsibility', 'double', 1.0, 'Responsibility of SPSSD function when used with other functions.'),
    ('spssdtransformation', 'str', None, 'Matrix transformation spec for SPSSD input matrix'),
    ('spssdnonormalize', 'bool', False, 'Do not [0,1] normalize the SPSSD function'),
    ("header", '**** SParse Sum Sum Dispersion (SPSSD2), redundancy function'),
    ('spssd2filename', 'str', None, 'Input matrix file for SPSSD2 function.'),
    ('spssd2responsibility', 'double', 1.0, 'Responsibility of SPSSD2 function when used with other functions.'),
    ('spssd2transformation', 'str', None, 'Matrix transformation spec for SPSSD2 input matrix'),
    ('spssd2nonormalize', 'bool', False, 'Do not [0,1] normalize the SPSSD2 function'),
    ("header", '**** Random evaluations'),
    ('randomevaluations', 'integer', 0, 'Number of uniformly at random subset evaluations of size k to evaluate for comparison.'),
    ('ctrl-lograndomevalsolutions', 'bool', False, 'Log the two uniformly at random sets achieving the min/max evaluations.'),
    ("header", '**** Intersection Matroid Constraint (IM) json file specification'),
    ('imjson', 'str', None, 'Intersection of matroids encoded in a JSON file.'),
    ("header", '**** Logging (LOG) arguments'),
    ('loglevels', 'str', None, 'Levels {logger=level}+|{level} for logger in {optm,mtvc,mxfm,ctrl}.'),
    ('cloglevel', 'str', None, 'Minimum level for console output logging, level in {trace,debug,info,warning,error,critical,off}.'),
    ('clogtimestamps', 'bool', False, 'Print time/date stamps in console logging.'),
    ('clogconcise', 'bool', True, 'Concise printing in console logging.'),
    ('flogfilename', 'str', None, 'Name of file to place logging output.'),
    ('floglevel', 'str', None, 'Minimum level for log file output logging, level in {trace,debug,info,warning,error,critical,off}.'),
    ("header", '  ---- Other submodular max module-specific logging options'),
    ('optm-logiterperiod', 'integer', 0, 'Logging iteration period for greedy max logging (lower means more logging, but 0 means off).'),
    ('ctrl-lognpv', 'bool', True, 'Any vector outputs are shown as python numpy vectors rather than plain.'),
    ('ctrl-logval', 'bool', True, 'Log solution value, f(solution set).'),
    ('ctrl-logdetail', 'bool', False, 'Log detail and curvature/bound information about the computed solution.'),
    ('ctrl-logsolution', 'bool', False, 'Log elements of solution set.'),
    ('ctrl-loggains', 'bool', False, 'Log gain vector.'),
    ('ctrl-logorder', 'bool', False, 'Log ordered summary.'),
    ('ctrl-logccurvature', 'bool', False, 'Log conditional curvature vector.'),
    ('ctrl-logcgains', 'bool', False, 'Log cumulative gain vector.'),
    ('ctrl-logbalancereport', 'unsigned', 0, 'Log balance report. =1 for simple report, >1 for full vector.'),
    ("header", '**** pgPyPlot (gains, cumulative gains, and curvature) arguments'),
    ('pgpyplotfilename', 'str', None, 'Save pgpyplot, conditional curvature, and normalized gains (ccg) to python script file.'),
    ('pgpyccclogscale', 'bool', False, 'Use log (rather than linear) scale for conditional curvature in pgpyplot.'),
    ('pgpypuginpyplot', 'bool', False, 'Use non-normalized gains in pgpyplot output.'),
    ("header", '**** Set-based (SET) modification arguments'),
    ('set-restriction', 'str', None, "Restriction set R:  f': 2^R \\to \\R, where f'(A) = f(A)."),
    ('set-deletion', 'str', None, "Deletion set D:  f': 2^{V \\ D} \\to \\R, where f'(A) = f(A)."),
    ('set-inclusion', 'str', None, "Inclusion set I: f': 2^V \\to \\R, where f'(A) = f(A \\cup I)."),
    ('set-contraction', 'str', None, "Contraction set C: f' : 2^{V \\ C} \\to \\R, where f'(A) = f(A \\cup C) - f(C)."),
    ("header", '**** File save output arguments'),
    ('outasciiresultsfilename', 'str', None, 'Save order and gains to given two line .csv file.'),
    ('outfilesummary', 'str', None, 'Print the ordered summary to given .csv or .npy file.'),
    ('outfilegains', 'str', None, 'Print the ordered gains to given .csv or .npy file.'),
    ("header", '**** Optimization and behavior arguments'),
    ('sumsize', 'integer', 2147483647, 'The size, k, of the summary (-p means k=(n+1-p), p>0), must have k<=n.'),
    ("header", '  ---- other optimization/misc. options.'),
    ('numlibthreads', 'integer', -1, 'Number of threads to use in numerical library. Set to 0 to query default.'),
    ('partialenumeration', 'integer', 0, 'Set size for partial enumeration.'),
    ('ctrl-logpartialenumperiod', 'integer', 100, 'Partial enumeration log message print period.'),
    ("header", '**** Misc. arguments'),
    ('rseed', 'bool', False, 'Choose a random seed rather than being deterministic.'),
    ('seed', 'integer', 12345, 'If not rseed, choose given integer value for seed for deterministic behavior.'),
    ('help', 'bool', False, 'Print help message'),
]


def format_value(kind, value):
    if kind in ("integer", "unsigned"):
        return "%d" % value
    if kind == "double":
        return "%e" % value
    if kind == "str":
        return "null" if value is None else value
    if kind == "bool":
        return "T" if value else "F"
    raise ValueError(kind)


def usage_text(program, overrides):
    records = [r for r in OPTIONS if r[0] != "header"]
    width = max(len(flag) + 2 + len(kind) + 2 for flag, kind, _, _ in records)
    out = ["Usage: %s  [[[-flag] [option]] ...]\n" % program,
           "Required: <>; Optional: []; Flagless arguments must be in order.\n"]
    for record in OPTIONS:
        if record[0] == "header":
            out.append(record[1] + "\n")
            continue
        flag, kind, value, help_text = record
        value = overrides.get(flag, value)
        entry = " [-%s %s]" % (flag, kind)
        out.append(entry.ljust(width + 1) + "   %s {%s}\n" % (help_text, format_value(kind, value)))
    out.append(" [-argsfilename str]".ljust(width + 1) + "   File to obtain additional arguments from. {}\n")
    return "".join(out)


def parse_override(text):
    flag, value = text.split("=", 1)
    kind = next(r[1] for r in OPTIONS if r[0] == flag)
    if kind in ("integer", "unsigned"):
        return flag, int(value)
    if kind == "double":
        return flag, float(value)
    if kind == "bool":
        return flag, value == "T"
    return flag, value


if __name__ == "__main__":
    overrides = dict(parse_override(t) for t in sys.argv[2:])
    with open(sys.argv[1], "w") as f:
        f.write(usage_text("quellmix", overrides))
