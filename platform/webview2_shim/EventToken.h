// The WebView2 SDK includes "EventToken.h"; MinGW-w64 names the header in lower case.
#pragma once
#include <eventtoken.h>
