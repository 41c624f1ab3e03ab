// The run as JSON, schema_version 1, as docs/cli-json-schema.json describes it.
#pragma once

#include "cli/run_report.h"

#include <string>

std::string ReportJson(const TRunReport& report);
// Quotes and escapes text for JSON.
std::string JsonString(const std::string& text);
