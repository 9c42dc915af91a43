#pragma once
// The name of the program as the user and the files it writes know it: the
// collection file's head names the program that wrote it.

// "Sorvane". Any thread.
const char16_t* getProductName();
