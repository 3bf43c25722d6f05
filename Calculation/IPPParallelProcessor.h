#pragma once

#include <exception>
#include <functional>

#include "Calculation/IParallelEngine.h"

// The loop that one worker thread of a parallel run executes: take the next
// position, produce its tile, consume it, until the end sentinel. The exception
// that ends the loop is kept in `error`; none leaves the call operator.
template <typename T>
class IPPParallelProcessor {
public:
    using NextPosition = std::function<GeneralSize<unsigned int>()>;

    IPPParallelProcessor(NextPosition next, TileProducer<T> produce, TileConsumer<T> consume);

    void operator()();

    NextPosition next;
    TileProducer<T> produce;
    TileConsumer<T> consume;
    std::exception_ptr error;
};

extern template class IPPParallelProcessor<float>;
extern template class IPPParallelProcessor<double>;
