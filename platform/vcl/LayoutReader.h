#pragma once
// Creates a stored layout's components in a root (a form) and sets their properties.
#include "LayoutParser.h"

#include <string>

// Every object becomes a component owned by `root`, with its Name, stored into the
// root's published field of that name, parented to the enclosing object. Values naming
// a component are set after all exist, in file order; events are bound by handler name
// through root->FindMethod. Loaded() runs on every component at the end. When the root's
// class name is given, the layout must be of that class. Raises EReadError; components
// created before the failure are destroyed again.
void ReadComponentLayout(TComponent* root, const std::string& text,
                         const std::string& rootClass = std::string());
