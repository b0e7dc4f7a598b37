/*
 * Holds an include written inside a string, which is no include.
 */
#include "view.h"
const char* kNote = "#include \"xtra/instance.h\" in a string is no include either";
