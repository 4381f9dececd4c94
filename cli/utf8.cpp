/*
 * Carries argument bytes into a QString and back, with each byte that does not decode held as one
 * UTF-16 unit of its own.
 */
#include "cli/utf8.h"

QString argumentText(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        const auto [point, length] = decodeUtf8(bytes);
        if (length == 0) {
            // Byte 0xFF becomes U+DCFF. Only this byte is consumed, so decoding resumes at the
            // very next one.
            text += QChar(char16_t(StrayByte + static_cast<unsigned char>(bytes[0])));
            bytes.remove_prefix(1);
            continue;
        }
        text += QString::fromUcs4(&point, 1);
        bytes.remove_prefix(length);
    }
    return text;
}

std::string argumentBytes(const QString &text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit >= StrayByte + 0x80 && unit <= StrayByte + 0xFF) {
            bytes += static_cast<char>(unit - StrayByte);
            continue;
        }
        // One code point, as UTF-8.
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        bytes += QStringView(text).mid(i, length).toUtf8().toStdString();
        // The loop's own ++i passes the first unit; this passes the second one of a surrogate
        // pair.
        i += length - 1;
    }
    return bytes;
}
