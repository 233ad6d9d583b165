#pragma once
// Makes the data classes known to the layout reader by their class names.
void RegisterDbClasses();
