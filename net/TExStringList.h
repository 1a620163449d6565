#pragma once
// An ordered list of header lines "Name: value", with lookup and replacement by name.
#include <string>
#include <vector>

class TExStringList {
public:
    int Count() const { return static_cast<int>(Strings.size()); }
    const std::string& operator[](int index) const { return Strings.at(index); }
    std::string& operator[](int index) { return Strings.at(index); }
    // Appends, or inserts in order when Sorted; returns the index.
    int Add(const std::string& s);
    void Delete(int index);
    void Clear() { Strings.clear(); }
    // Every line followed by CR LF.
    std::string Text() const;

    bool Sorted() const { return sorted_; }
    void SetSorted(bool value);

    // Index of the line whose name (the text before its first ':') equals name, case
    // ignored; -1 when there is none.
    int IndexOfHeader(const std::string& name) const;
    // Sets the line of name to "name: value" in place, appends it, or with an empty value
    // deletes it.
    void SetHeader(const std::string& name, const std::string& value);

    std::vector<std::string> Strings;

private:
    bool sorted_ = false;
};

// Compares as the list sorts: case ignored under the user's locale.
int CompareText(const std::string& a, const std::string& b);
