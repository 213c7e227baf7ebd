#pragma once
// The about box: the product and its build, the local servers' ports (plain
// and TLS), the credits, and the maker's links, which open in the browser.
//
// Threads: main thread.

#include <QDialog>
#include <string>

namespace bm {

class TOptions;

// The maker's pages behind the box's links (and the window's web commands).
inline constexpr const char* kMakerWebAddress = "https://veldhaven.example/";
inline constexpr const char* kProductWebAddress = "https://veldhaven.example/brixmoor/";
inline constexpr const char* kSupportWebAddress = "https://veldhaven.example/brixmoor/support/";
// The regular-expression library the credits line names.
inline constexpr const char* kRegexLibraryAddress = "https://www.pcre.org/";

// The file version without everything up to and including its second ".":
// "2.50.5.310" gives "5.310"; a version with fewer than two points gives "".
std::string BuildOfFileVersion(const std::string& fileVersion);

// GetProductTitle() + " (Build " + BuildOfFileVersion(GetFileVersion()) + ")".
std::string AboutProductLine();

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    // Fills the ports from options (read once, here).
    explicit TAboutForm(const TOptions& options, QWidget* parent = nullptr);

private:
    QLayout* BuildPorts(const TOptions& options);
    QLayout* BuildLinks();
};

} // namespace bm
