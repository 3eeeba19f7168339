/*
 * Generates the program's entry point, which creates and runs the application.
 */
#include "app/VadrelApp.h"

wxIMPLEMENT_APP(vadrel::VadrelApp);
