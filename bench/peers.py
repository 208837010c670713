"""Times one python peer of bench/large_series.R on the first N rows of a data
file that the R script wrote (doubles, row-major, NCOL columns), inside this
process, so that start-up, imports and reading the file are not counted.

    /usr/bin/python3 bench/peers.py PEER FILE NCOL N K    prints the median seconds
    /usr/bin/python3 bench/peers.py versions              prints the peer versions

Peers (Debian's python3-scipy and python3-sklearn), each timed as build plus
query of all points, so K + 1 neighbours are asked for (the point itself comes
back among them):
    ckdtree_inf             scipy.spatial.cKDTree, p = inf, workers = 1
    kdtree_chebyshev        sklearn.neighbors.KDTree, metric chebyshev
    kdtree_euclidean        sklearn.neighbors.KDTree, metric euclidean
    mutual_info_regression  sklearn.feature_selection.mutual_info_regression of
                            column 2 on column 1, n_neighbors = K
"""
import os
import sys

# One thread, set before numpy loads its BLAS.
for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import time  # noqa: E402

import numpy as np  # noqa: E402


def versions():
    import platform

    import scipy
    import sklearn

    print("python %s, numpy %s, scipy %s, scikit-learn %s"
          % (platform.python_version(), np.__version__, scipy.__version__, sklearn.__version__))


def peer_call(name, x, k):
    if name == "ckdtree_inf":
        from scipy.spatial import cKDTree
        return lambda: cKDTree(x).query(x, k=k + 1, p=np.inf, workers=1)
    if name in ("kdtree_chebyshev", "kdtree_euclidean"):
        from sklearn.neighbors import KDTree
        metric = name.split("_")[1]
        return lambda: KDTree(x, metric=metric).query(x, k=k + 1)
    if name == "mutual_info_regression":
        from sklearn.feature_selection import mutual_info_regression
        return lambda: mutual_info_regression(x[:, :1], x[:, 1], discrete_features=False,
                                              n_neighbors=k, random_state=0)
    raise SystemExit("peers.py: unknown peer '%s'" % name)


def seconds(call):
    t0 = time.perf_counter()
    call()
    return time.perf_counter() - t0


def timed(call):
    # The rule of large_series.R: the median of 11 runs below 0.1 s, of 5 below
    # 1 s, of 3 below 10 s, else one run.
    times = [seconds(call)]
    reps = 11 if times[0] < 0.1 else 5 if times[0] < 1 else 3 if times[0] < 10 else 1
    times += [seconds(call) for _ in range(reps - 1)]
    return sorted(times)[len(times) // 2]


def main(argv):
    if argv[1:] == ["versions"]:
        versions()
        return
    if len(argv) != 6:
        raise SystemExit(__doc__)
    name, path, ncol, n, k = argv[1], argv[2], int(argv[3]), int(argv[4]), int(argv[5])
    x = np.fromfile(path, dtype="<f8", count=n * ncol).reshape(n, ncol)
    print(timed(peer_call(name, x, k)))


if __name__ == "__main__":
    main(sys.argv)
