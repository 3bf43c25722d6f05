#include "Calculation/SolveTableCache.h"
#include "Types/Status.h"

template <typename T>
SolveTableCache<T>::SolveTableCache(T, T) {
    throw Status("Not implemented", "SolveTableCache: not implemented yet", 0);
}

template struct SolveTableCache<float>;
template struct SolveTableCache<double>;
