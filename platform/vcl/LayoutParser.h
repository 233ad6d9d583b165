#pragma once
// The stored layout's object text, parsed into a tree; nothing is created here.
#include "Component.h"
#include "Exception.h"

#include <string>
#include <vector>

// A stored layout that cannot be read: bad syntax, an unknown class, property or handler.
class EReadError : public Exception {
public:
    using Exception::Exception;
};

struct TLayoutProperty {
    std::string name; // dotted for a sub-object: "Font.Height"
    TPropValue value;
    int line = 0;
};

struct TLayoutObject {
    std::string name; // empty for an unnamed object
    std::string className;
    int line = 0;
    std::vector<TLayoutProperty> properties;
    std::vector<TLayoutObject> children;
};

// Raises EReadError naming the line for text that is not one well-formed object.
TLayoutObject ParseLayout(const std::string& text);
