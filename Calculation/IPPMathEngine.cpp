#include "Calculation/IPPMathEngine.h"

#include "Types/Status.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

// Placeholder bodies until the engine lands: every slot reports itself as not
// implemented yet.
namespace {
[[noreturn]] void notYet(const char* name) { throw Status("Not implemented", name, 0); }
}  // namespace

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::add(Real& image, T value) {
    notYet("add");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::add(const Real& a, const Size& offsetA, const Real& b, const Size& offsetB, const Size& size) {
    notYet("add");
}

template <typename T>
typename IPPMathEngine<T>::Cplx IPPMathEngine<T>::add(const Cplx& a, const Cplx& b) {
    notYet("add");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::add(const Real& a, const Real& b) {
    notYet("add");
}

template <typename T>
typename IPPMathEngine<T>::Real& IPPMathEngine<T>::addInPlace(Real& image, T value) {
    notYet("addInPlace");
}

template <typename T>
typename IPPMathEngine<T>::Cplx& IPPMathEngine<T>::add(Cplx& image, Complex<T> value) {
    notYet("add");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::add(Real& a, const Size& offsetA, const Real& b, const Size& offsetB, const Size& size) {
    notYet("add");
}

template <typename T>
void IPPMathEngine<T>::addInplace(Cplx& a, const Cplx& b) {
    notYet("addInplace");
}

template <typename T>
void IPPMathEngine<T>::addInplace(Real& a, const Real& b) {
    notYet("addInplace");
}

template <typename T>
void IPPMathEngine<T>::subInplace(Real& a, const Real& b) {
    notYet("subInplace");
}

template <typename T>
void IPPMathEngine<T>::multiply(Real& image, T value) {
    notYet("multiply");
}

template <typename T>
void IPPMathEngine<T>::multiply(Real& a, const Real& b) {
    notYet("multiply");
}

template <typename T>
void IPPMathEngine<T>::multiply(Cplx& a, const Cplx& b) {
    notYet("multiply");
}

template <typename T>
BatchImage<T> IPPMathEngine<T>::multiply(const BatchImage<T>& a, const BatchImage<T>& b) {
    notYet("multiply");
}

template <typename T>
typename IPPMathEngine<T>::Cplx IPPMathEngine<T>::multiply(const Cplx& a, const Cplx& b) {
    notYet("multiply");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::multiply(const Real& a, const Real& b) {
    notYet("multiply");
}

template <typename T>
typename IPPMathEngine<T>::Cplx IPPMathEngine<T>::multiply(const Cplx& image, Complex<T> value) {
    notYet("multiply");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::multiply(const Real& image, T value) {
    notYet("multiply");
}

template <typename T>
typename IPPMathEngine<T>::Cplx& IPPMathEngine<T>::multiply(Cplx& image, Complex<T> value) {
    notYet("multiply");
}

template <typename T>
typename IPPMathEngine<T>::Real& IPPMathEngine<T>::multiplyInPlace(Real& image, T value) {
    notYet("multiplyInPlace");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::matrixMultiply(const Real& a, const Real& b) {
    notYet("matrixMultiply");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::matrixMultiplyTransposed(const Real& a, const Real& b) {
    notYet("matrixMultiplyTransposed");
}

template <typename T>
typename IPPMathEngine<T>::Real& IPPMathEngine<T>::divideInplace(Real& a, const Real& b) {
    notYet("divideInplace");
}

template <typename T>
typename IPPMathEngine<T>::Cplx& IPPMathEngine<T>::divideInplace(Cplx& a, const Cplx& b) {
    notYet("divideInplace");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::divideByScalar(const Real& image, T divisor) {
    notYet("divideByScalar");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::sqr(const Real& a) {
    notYet("sqr");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::sqrt(const Real& a) {
    notYet("sqrt");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::cos(const Real& a) {
    notYet("cos");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::abs(const Real& a) {
    notYet("abs");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::abs(const Cplx& a) {
    notYet("abs");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::addAbs(const Real& a, const Real& b) {
    notYet("addAbs");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::subtract(const Real& a, const Size& offsetA, const Real& b, const Size& offsetB, const Size& size) {
    notYet("subtract");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::subtract(const Real& a, const Real& b) {
    notYet("subtract");
}

template <typename T>
void IPPMathEngine<T>::exp(Real& a) {
    notYet("exp");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::ln(const Real& a) {
    notYet("ln");
}

template <typename T>
T IPPMathEngine<T>::sum(const Real& a) {
    notYet("sum");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::sum(const Real& a, int direction) {
    notYet("sum");
}

template <typename T>
void IPPMathEngine<T>::multiplyRegion(Real& destination, const Size& offsetDestination, const Real& source, const Size& offsetSource, const Size& size) {
    notYet("multiplyRegion");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::multiplyConjugated(const Real& a, const Real& b) {
    notYet("multiplyConjugated");
}

template <typename T>
typename IPPMathEngine<T>::Cplx IPPMathEngine<T>::multiplyConjugated(const Cplx& a, const Cplx& b) {
    notYet("multiplyConjugated");
}

template <typename T>
void IPPMathEngine<T>::multiplyConjugated(Real& a, const Real& b) {
    notYet("multiplyConjugated");
}

template <typename T>
BatchImage<T> IPPMathEngine<T>::multiplyConjugated(const BatchImage<T>& a, const BatchImage<T>& b) {
    notYet("multiplyConjugated");
}

template <typename T>
void IPPMathEngine<T>::multiplyConjugated(Cplx& a, const Cplx& b) {
    notYet("multiplyConjugated");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::divide(Real& a, const Real& b) {
    notYet("divide");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::divide(const Real& a, const Real& b) {
    notYet("divide");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::magnitude(const Real& re, const Real& im) {
    notYet("magnitude");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::magnitude2(const Real& a, const Real& b) {
    notYet("magnitude2");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::atan2(const Real& a, const Real& b) {
    notYet("atan2");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::round(Real& a) {
    notYet("round");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::mod(Real& a, int m) {
    notYet("mod");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::inv(Real& a) {
    notYet("inv");
}

template <typename T>
T IPPMathEngine<T>::dot(const Real& a, const Real& b) {
    notYet("dot");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::diag(const Real& v) {
    notYet("diag");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::transpose(const Real& a) {
    notYet("transpose");
}

template <typename T>
typename IPPMathEngine<T>::Real IPPMathEngine<T>::stdDev(const Real& a) {
    notYet("stdDev");
}

template class IPPMathEngine<float>;
template class IPPMathEngine<double>;
