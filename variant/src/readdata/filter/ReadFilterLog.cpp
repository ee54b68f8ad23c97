/*
 * Built on the first call and shared by every filter afterwards.
 */
#include "readdata/filter/ReadFilterLog.h"

const Logger& readFilterLog() {
    static const Logger log("ReadFilter");
    return log;
}
