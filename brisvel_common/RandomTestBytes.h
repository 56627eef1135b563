// Internal to the random source of the platform seam: bytes that a test has
// fixed for the next draws, handed out in order until they are used up.
#ifndef BRISVEL_RANDOMTESTBYTES_H
#define BRISVEL_RANDOMTESTBYTES_H

#include <cstdint>
#include <cstring>
#include <vector>

namespace platform_random {

class FixedBytes
{
public:
    void Set(const std::vector<uint8_t> &bytes)
    {
        bytes_ = bytes;
        next_ = 0;
    }
    // Copies up to count of the fixed bytes to out; the number copied.
    size_t Take(uint8_t *out, size_t count)
    {
        size_t n = bytes_.size() - next_;
        if (n > count)
            n = count;
        if (n != 0)
            memcpy(out, bytes_.data() + next_, n);
        next_ += n;
        return n;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t next_ = 0;
};

} // namespace platform_random

#endif
