// Mounts a file over itself (as "mount --bind f f" does) for as long as the
// object lives, so that renaming another file onto it fails with EBUSY; or a
// folder of the test's own over a folder of the machine, so that what the test
// makes there stays the test's. The mount is made in a mount namespace of the test process's own: nothing
// outside sees it, and it goes with the process whatever happens. Linux and
// root only; elsewhere mounted() is false and why_not() says why.
#ifndef TESTS_SUPPORT_BINDMOUNT_H
#define TESTS_SUPPORT_BINDMOUNT_H

#include <string>

// Moves the test process into a mount namespace of its own (once), so that
// its mounts bind it and its children alone; false with the reason. Linux only.
bool EnterPrivateMountNamespace(std::string &why_not);

class BindMount
{
public:
    explicit BindMount(const std::string &path);
    // source mounted at path.
    BindMount(const std::string &source, const std::string &path);
    ~BindMount();
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &why_not() const { return why_not_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string why_not_;
};

#endif
