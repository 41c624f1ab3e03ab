// The HTML page's file, replaced whole at each write: the page is written beside its place and
// renamed over it, so a reader, or a run killed mid-write, finds the last complete page and
// never half of one. A place that is no regular file (a named pipe, /dev/null) is never
// renamed over: it takes the text in place, once.
#pragma once

#include <string>

class THtmlFile {
public:
    // Where the page goes; false with the reason when it can be no file's place.
    bool Open(const std::string& path, std::string& why);
    bool IsOpen() const { return !path_.empty(); }
    // Whether a write now would replace the file whole, as a page that stands in is.
    bool Replaceable() const { return !inPlace_; }
    bool Write(const std::string& text, std::string& why);

private:
    std::string path_;
    bool inPlace_ = false;
};
