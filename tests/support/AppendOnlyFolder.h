// Makes a folder append-only (as "chattr +a" does) for as long as the object
// lives: files can be made in it but never removed or renamed. Needs root and
// a file system that keeps the flag (Linux only); elsewhere active() is false
// and why_not() says why.
#ifndef TESTS_SUPPORT_APPENDONLYFOLDER_H
#define TESTS_SUPPORT_APPENDONLYFOLDER_H

#include <string>

class AppendOnlyFolder
{
public:
    explicit AppendOnlyFolder(const std::string &folder);
    ~AppendOnlyFolder();
    AppendOnlyFolder(const AppendOnlyFolder &) = delete;
    AppendOnlyFolder &operator=(const AppendOnlyFolder &) = delete;

    bool active() const { return active_; }
    const std::string &why_not() const { return why_not_; }
    // Lifts the flag before the object ends.
    void Release();

private:
    std::string folder_;
    bool active_ = false;
    std::string why_not_;
};

#endif
