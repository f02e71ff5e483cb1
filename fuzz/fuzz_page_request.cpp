// The head of a request to the page listener: the upgrade test and the answer
// from the embedded page files.
#include "FuzzSupport.h"

#include "web/PageListener.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t(PageListener::kMaxHeadBytes))
        return 0; // the listener never reads a longer head
    const QByteArray head(reinterpret_cast<const char *>(data), int(size));
    isWebSocketUpgrade(head);
    const HttpResponse response = answerPageRequest(head, 5170);
    FUZZ_CHECK(response.status >= 200 && response.status < 600);
    const QByteArray bytes = response.toBytes();
    FUZZ_CHECK(bytes.startsWith("HTTP/1.1 "));
    // A page file is only ever served to the local host names.
    if (response.status == 200)
        FUZZ_CHECK(head.contains("127.0.0.1:5170") || head.toLower().contains("localhost:5170"));
    return 0;
}
