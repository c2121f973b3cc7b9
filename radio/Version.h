#pragma once
// A dotted version number: major.minor.patch.build, missing parts read as -1.

#include <string>

namespace radio {

class Version {
public:
    explicit Version(std::string version);

    const std::string& version() const { return version_; }
    int getMajor() const { return Component(0); }
    int getMinor() const { return Component(1); }
    int getBug() const { return Component(2); }
    int getBuild() const { return Component(3); }
    // Component n (0-3) as a decimal integer; -1 when missing, empty or longer
    // than 31 characters.
    int Component(int n) const;

    // True when `other` is newer than this version.
    bool isGreater(const Version& other) const;
    bool isSame(const Version& other) const { return version_ == other.version_; }

private:
    std::string version_;
};

}  // namespace radio
