// The exchange-file reader on arbitrary bytes: no crash, no hang, no
// sanitizer report. The first byte sets how many bytes each read of the
// device returns, so values and line ends fall across buffer refills.
#include "common/ErrorGuard.h"
#include "exchange/Exchange.h"

#include <QIODevice>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tarvex;

namespace {

class TrickleDevice : public QIODevice {
public:
    TrickleDevice(const char* data, qint64 size, qint64 step) : data_(data), size_(size), step_(step)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = std::min({max, step_, size_ - pos_});
        std::memcpy(out, data_ + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const char* data_;
    qint64 size_;
    qint64 step_;
    qint64 pos_ = 0;
};

// A date the reader accepts must come back from the general form the export
// writes as the same stored value.
void checkDate(std::string_view text)
{
    const std::optional<std::string> stored = exchangeDateToStored(text);
    if (!stored || stored->empty())
        return;
    const std::optional<std::string> general = storedToGeneralDate(*stored);
    if (!general || exchangeDateToStored(*general) != stored)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qint64 step = 1 + data[0] % 64;
    TrickleDevice in(reinterpret_cast<const char*>(data) + 1, qint64(size - 1), step);
    ExchangeReader reader(in);
    ExchangeRow row;
    try {
        while (reader.next()) {
            for (int k = 0; k < kExchangeValues; ++k)
                if (reader.value(k).size() > kExchangeMaxValue)
                    std::abort();
            checkDate(reader.value(3));
            checkDate(reader.value(8));
            convertExchangeRecord(reader, row);
        }
    } catch (const ExchangeError& e) {
        if (e.record < 1 || e.line < 1)
            std::abort();
    }
    return 0;
}
