#pragma once
// The program's entry, as the runtime calls it.
using HINSTANCE = void*;
int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, char* lpCmdLine, int nCmdShow);
