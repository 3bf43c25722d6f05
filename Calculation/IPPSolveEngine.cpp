#include "Calculation/IPPSolveEngine.h"
#include "Types/Status.h"

template <typename T>
RawImage<T> IPPSolveEngine<T>::solveWithTableCache(const RawImage<T>&, T, T, SolveTableCache<T>&) {
    throw Status("Not implemented", "solveWithTableCache: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPSolveEngine<T>::solveWithTable(const RawImage<T>&, T, const RawImage<T>&) {
    throw Status("Not implemented", "solveWithTable: not implemented yet", 0);
}
template <typename T>
int IPPSolveEngine<T>::findCachedTable(const SolveTableCache<T>&, T, T) { return -1; }
template <typename T>
RawImage<T> IPPSolveEngine<T>::buildSolutionTable(const RawImage<T>&, T, T) {
    throw Status("Not implemented", "buildSolutionTable: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPSolveEngine<T>::buildSolutionTable1(const RawImage<T>&, T) {
    throw Status("Not implemented", "buildSolutionTable1: not implemented yet", 0);
}
template <typename T>
RawImage<T> IPPSolveEngine<T>::interpolateTable(const RawImage<T>&, const RawImage<T>&, const RawImage<T>&) {
    throw Status("Not implemented", "interpolateTable: not implemented yet", 0);
}

template class IPPSolveEngine<float>;
template class IPPSolveEngine<double>;
