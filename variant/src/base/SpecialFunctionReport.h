// Framed error reports of the special functions, printed on standard error. A report
// opens a frame; lines add names and values to it; a '.' terminator closes it. Levels 0
// and 1 are warnings; closing a frame of level 2 or more throws InvalidArgument.
#pragma once

void mathErrorReport(const char* routine, long number, int level, const char* message,
                     char terminator);
void mathErrorText(const char* text, char terminator);
void mathErrorInteger(const char* name, long value, char terminator);
void mathErrorValue(const char* name, double value, char terminator);
