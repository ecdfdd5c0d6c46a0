// Feeds arbitrary datagrams through the answer handling: text, address,
// label text and device URL.

#include "answer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), int(size));

    // The text is the bytes before the first zero byte, one character each.
    const QString answer = answerText(datagram);
    const int zero = datagram.indexOf('\0');
    if (answer.size() != (zero < 0 ? datagram.size() : zero))
        std::abort();
    for (int i = 0; i < answer.size(); ++i)
        if (answer.at(i).unicode() != static_cast<unsigned char>(datagram.at(i)))
            std::abort();

    const QString address = answerAddress(answer);
    if (address != answer.mid(35))
        std::abort();
    if (address.isEmpty())
        return 0;

    const QString label = QStringLiteral("Adresse ") + address;
    if (!label.endsWith(address))
        std::abort();

    const QUrl url = deviceUrl(address);
    if (url.isValid()) {
        const QByteArray encoded = url.toEncoded();
        if (url.scheme() != QLatin1String("http"))
            std::abort();
        for (const char c : encoded)
            if (static_cast<unsigned char>(c) > 0x7F)
                std::abort();
    }
    return 0;
}
