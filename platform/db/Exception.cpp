#include "Exception.h"

#include "Component.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::vector<char> buf(n > 0 ? n + 1 : 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
    va_end(ap2);
    return std::string(buf.data());
}

void DatabaseError(const std::string& message, const TComponent* component) {
    if (component && !component->Name.empty())
        throw EDatabaseError(component->Name + ": " + message);
    throw EDatabaseError(message);
}
