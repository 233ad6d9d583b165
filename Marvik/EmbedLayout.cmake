# Turns the stored layout text into a C++ source holding it, so the form is
# streamed from data compiled into the program.
file(READ "${IN}" content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "char(0x\\1)," bytes "${content}")
file(WRITE "${OUT}" "// Generated from Unit1.dfm.\nextern const char TFORM1_RESOURCE[] = {${bytes}0x00};\n")
