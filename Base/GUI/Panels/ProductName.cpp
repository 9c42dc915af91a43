/*
 * Returns the program's name as a literal that callers needn't free.
 */
#include "Base/GUI/Panels/ProductName.h"

const char16_t* getProductName() { return u"Sorvane"; }
