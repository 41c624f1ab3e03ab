// The run as JSON, schema_version 1, as docs/cli-json-schema.json describes it.
#pragma once

#include "report/run_report.h"

#include <string>

std::string ReportJson(const TRunReport& report);
// Quotes and escapes text for JSON: bytes that are not UTF-8 become U+FFFD, and every code point
// traffic/outside_text.h hides a \u escape.
std::string JsonString(const std::string& text);
