// Arbitrary text as a stored password: the decoders must be safe, reject what their
// encoders never write, and give back what they read when it is encoded again.

#include "crypto/PasswordCrypt.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_password: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromLatin1(bytes);

    // "!!!!!" is read as four zero bytes like "z", which the encoder writes instead; any
    // other text decodes only as it was written.
    if (const auto decoded = Ascii85Decode(text))
        Check(Ascii85Encode(*decoded) == text || (Ascii85Decode(Ascii85Encode(*decoded)) == decoded &&
                                                  text.contains(QLatin1String("!!!!!"))),
              "Ascii85 does not read back as written");
    if (const auto decoded = HexDecode(text))
        Check(HexEncode(*decoded).compare(text, Qt::CaseInsensitive) == 0,
              "hex does not read back as written");
    Check(Ascii85Decode(Ascii85Encode(bytes)) == bytes, "Ascii85 loses bytes");
    Check(HexDecode(HexEncode(bytes)) == bytes, "hex loses bytes");

    // A key derivation per call: only the stored form is tried with the real pass phrase.
    static const QByteArray passPhrase = ProgramPassPhrase();
    const QByteArray password = DecryptPassword(passPhrase, text);
    Check(password.size() <= 8191, "password longer than any record");
    (void)DecryptPassword(QByteArray(), text);
    (void)DecryptPassword(QByteArray(), text, true);
    (void)LoadPassword(text);
    (void)MakePassPhrase(text, size > 0 ? data[0] : 0);
    return 0;
}
