// Arbitrary bytes as what an SMTP server sends, in pieces of every size: the reader must
// be safe, never hold more than a reply line, and every reply it gives must be one the
// mailer can act on.

#include "mail/SmtpReply.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_smtpreply: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte is the size of the pieces the bytes arrive in.
    const qsizetype piece = 1 + data[0];
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    TSmtpReplyReader reader;
    TSmtpReply reply;
    qsizetype offset = 0;
    try {
        while (offset < bytes.size()) {
            const qsizetype taken = qMin(qMin(piece, reader.Room()), bytes.size() - offset);
            reader.Feed(bytes.sliced(offset, taken));
            offset += taken;
            while (const std::optional<QByteArray> line = reader.TakeLine()) {
                Check(line->size() <= SmtpMaxReplyLine, "line longer than the limit");
                if (!TSmtpReplyReader::AddLine(reply, *line))
                    continue;
                Check(reply.Code >= 200 && reply.Code <= 599, "reply code out of range");
                Check(!reply.Lines.isEmpty() && reply.Lines.size() <= SmtpMaxReplyLines, "reply line count");
                for (QChar c : reply.Text())
                    Check(c.unicode() >= 0x20, "control character in a reply text");
                const TSmtpCapabilities caps = ParseCapabilities(reply);
                for (const QString &mechanism : caps.Auth)
                    Check(!mechanism.isEmpty() && mechanism == mechanism.toUpper(), "mechanism name");
                (void)DecodeChallenge(reply);
                reply = TSmtpReply();
            }
            if (taken == 0)
                break; // a full buffer without a line end: the next TakeLine has thrown
        }
    } catch (const ESmtpError &error) {
        for (QChar c : error.Message())
            Check(c.unicode() >= 0x20, "control character in an error text");
    }
    return 0;
}
