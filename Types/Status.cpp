/*
 * Fills the result record from caller texts, always as an error, or from a result number.
 */
#include "Types/Status.h"

// Null texts become empty, because constructing a std::string from a null pointer is undefined.
Status::Status(const char* title_, const char* message_, unsigned int code_)
    : isError(true), isCancelled(false), title(title_ ? title_ : ""), message(message_ ? message_ : ""), code(code_) {}

Status::Status(int result) : isError(result == 1), isCancelled(result == 2), code(0) {
    switch (result) {
    case 0:
        title = "Success";
        break;
    case 1:
        title = "Unknown error occured";
        message = "Unknown error occured";
        break;
    case 2:
        title = "Processing was cancelled by user";
        break;
    // A result of 3, say, leaves both flags false, so only the empty title tells it from success.
    default:
        break;
    }
}

void Status::clear() {
    isError = false;
    isCancelled = false;
    title.clear();
    message.clear();
    code = 0;
}
