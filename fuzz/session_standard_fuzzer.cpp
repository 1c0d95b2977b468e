// A client session in the standard dialect (big-endian, request-response updates), fed a client's
// whole byte stream: version, security choice, ClientInit, then any messages.
#include "fuzz/support/SessionFuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Vymora::Fuzz::SessionFuzz::prepare(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Vymora::Fuzz::SessionFuzz::run(data, size);
    return 0;
}
