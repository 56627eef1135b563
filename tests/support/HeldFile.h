// Holds a file open sharing nothing but reading (Windows only), so that for as
// long as the object lives others may read the file but no handle can write,
// delete or replace it. This is how the tests make a replacement fail on Windows.
#ifndef TESTS_SUPPORT_HELDFILE_H
#define TESTS_SUPPORT_HELDFILE_H

#include <string>

class HeldFile
{
public:
    // path is UTF-8. held() tells whether the file could be opened that way
    // (never on POSIX, which has no mandatory share modes).
    explicit HeldFile(const std::string &path);
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    bool held() const { return handle_ != nullptr; }
    // Lets the file go before the object ends.
    void Release();

private:
    void *handle_ = nullptr;
};

// True for the empty "rf<1 to 4 hex digits>.tmp" that Wine's ReplaceFile leaves beside the
// target when it fails (Windows itself leaves none); false elsewhere.
bool IsWineReplaceFileLeftover(const std::string &name);

#endif
