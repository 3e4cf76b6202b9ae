// The mark on everything the library exports. The library is built with hidden
// visibility, so that its transaction handlers, binder class handles and the support
// code it instantiates stay private; only declarations carrying this mark are visible.
#pragma once

#define ORVEK_NFC_EXPORT __attribute__((visibility("default")))
