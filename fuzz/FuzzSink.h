// A write-only output stream over a vector: extraction only ever writes to
// its output, and a MemoryStream would zero 16 MiB for every run.
#ifndef FUZZ_FUZZSINK_H
#define FUZZ_FUZZSINK_H

#include <cstdint>
#include <vector>

#include "Stream.h"

class FuzzSink : public Stream
{
public:
    const std::vector<uint8_t> &bytes() const { return bytes_; }

    uint64_t GetSize() const override { return bytes_.size(); }
    bool Resize(uint64_t) override { return false; }
    bool Read(void *, uint64_t) override { return false; }
    bool Write(const void *buf, uint64_t size) override
    {
        const uint8_t *from = static_cast<const uint8_t *>(buf);
        bytes_.insert(bytes_.end(), from, from + size);
        return true;
    }
    bool Seek(int64_t, int) override { return false; }
    uint64_t Tell() override { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

#endif
