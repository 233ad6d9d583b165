#pragma once
// The message of the platform exception a step raises, "" when it raises none.
#include "Exception.h"

#include <functional>
#include <string>

inline std::string ErrorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const Exception& e) {
        return e.Message;
    }
    return "";
}
