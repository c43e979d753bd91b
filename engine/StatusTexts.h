// The texts a user sees for binding status codes, HTTP response codes and failure codes.
// Pure functions: every 32-bit code yields a text, unknown ones a fallback with the code.
#pragma once

#include "results.h"

#include <QString>

QString BindStatusToText(uint32_t code);
QString ResponseCodeToText(int32_t code);
QString ErrorCodeToText(int32_t code);
