#pragma once

// What every part of the figures program shares: a figure and its samples, and the usage
// report that usage_probe.c writes.

#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

struct Figure {
  std::string name;
  std::string unit;  // "ms", "MiB", "us" or "x"
  std::optional<double> target;
  std::vector<double> samples;
};

inline std::map<std::string, long long> parseReport(const std::string& text) {
  std::map<std::string, long long> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    long long v = 0;
    std::from_chars(line.data() + eq + 1, line.data() + line.size(), v);
    out[line.substr(0, eq)] = v;
  }
  return out;
}

inline std::optional<std::string> readWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fleet's hub (fleet_figures.cc).
std::vector<Figure> fleetFigures(int runs);
