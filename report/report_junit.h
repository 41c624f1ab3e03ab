// The run as a JUnit XML file: one test suite, one test case per direction of each pair, so
// that a CI server shows each as passed or failed.
#pragma once

#include "report/run_report.h"

#include <string>

std::string ReportJunit(const TRunReport& report);
// Escapes text for XML attribute values and character data, and for HTML: what XML 1.0 cannot
// carry (most control characters, U+FFFE, U+FFFF) is shown as traffic/outside_text.h shows it.
std::string XmlEscape(const std::string& text);
