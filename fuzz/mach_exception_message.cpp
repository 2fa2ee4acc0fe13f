// Exception requests and replies arrive as raw bytes through the exception server's channel. Any
// bytes: no read outside them, and whatever the decoder accepts survives encoding unchanged.

#include "fuzz/FuzzSupport.h"
#include "services/crash/MDYMachException.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly `size` bytes, so the sanitizer sees any read past the end.
    const std::vector<std::uint8_t> bytes(data, data + size);
    MDYMachExceptionRequest request{};
    if (MDYMachExceptionDecodeRequest(bytes.data(), bytes.size(), &request)) {
        fuzz::require(request.codeCount <= kMDYMachExceptionMaxCodes, "more codes than the message holds");
        std::uint8_t encoded[kMDYMachExceptionRequestSize];
        MDYMachExceptionEncodeRequest(request, encoded);
        MDYMachExceptionRequest again{};
        fuzz::require(MDYMachExceptionDecodeRequest(encoded, sizeof encoded, &again), "an accepted request re-encodes unreadably");
        bool same = again.bits == request.bits && again.size == request.size && again.remotePort == request.remotePort
            && again.localPort == request.localPort && again.voucherPort == request.voucherPort && again.id == request.id
            && again.thread == request.thread && again.task == request.task && again.exception == request.exception
            && again.codeCount == request.codeCount;
        for (std::uint32_t i = 0; i < request.codeCount; ++i)
            same = same && again.codes[i] == request.codes[i];
        fuzz::require(same, "a request changed through the codec");
        // Names come from fixed tables whatever the codes.
        MDYMachExceptionName(request.exception);
        MDYMachExceptionCodeName(request.exception, request.codes, request.codeCount);
        const MDYMachExceptionReply reply = MDYMachExceptionReplyFor(request, MDYKernSuccess);
        fuzz::require(static_cast<std::uint32_t>(reply.id) - static_cast<std::uint32_t>(request.id) == 100u,
            "the reply id is not the request's plus 100");
    }
    MDYMachExceptionReply reply{};
    if (MDYMachExceptionDecodeReply(bytes.data(), bytes.size(), &reply)) {
        std::uint8_t encoded[kMDYMachExceptionReplySize];
        MDYMachExceptionEncodeReply(reply, encoded);
        MDYMachExceptionReply again{};
        fuzz::require(MDYMachExceptionDecodeReply(encoded, sizeof encoded, &again) && again.bits == reply.bits
                && again.size == reply.size && again.remotePort == reply.remotePort && again.localPort == reply.localPort
                && again.voucherPort == reply.voucherPort && again.id == reply.id && again.returnCode == reply.returnCode,
            "a reply changed through the codec");
    }
    return 0;
}
