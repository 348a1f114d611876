// Region codes from node names and server addresses, and their flags.
#include <array>
#include <initializer_list>

#include "core/proxy.h"
#include "core/proxy_text.h"

namespace zelto::core {
namespace {

struct RegionRule {
  const char* code;
  std::initializer_list<std::string_view> patterns;
};

// Order matters twice over: the first rule with any match wins, and short
// codes match inside longer words ("FRA" in "FRANCE" is Frankfurt, so rule 8
// claims French names before rule 9 is reached). Letter patterns are upper
// case because the haystack is upper-cased; the blanks around the lone codes
// make them match as words only.
const std::array<RegionRule, 23> kRules = {{
    {"HK", {"🇭🇰", "香港", "HONG KONG", "HONGKONG", "HKG", "HK-", "-HK", "[HK]", "(HK)", " HK "}},
    {"TW", {"🇹🇼", "台湾", "台灣", "台北", "TAIWAN", "TAIPEI", "TPE", "TW-", "-TW", "[TW]", " TW "}},
    {"JP", {"🇯🇵", "日本", "东京", "大阪", "JAPAN", "TOKYO", "OSAKA", "NRT", "KIX", "JP-", "-JP", "[JP]",
            " JP "}},
    {"SG", {"🇸🇬", "新加坡", "狮城", "SINGAPORE", "SGP", "SIN", "SG-", "-SG", "[SG]", " SG "}},
    {"KR", {"🇰🇷", "韩国", "韓國", "首尔", "KOREA", "SEOUL", "ICN", "KR-", "-KR", "[KR]", " KR "}},
    {"US", {"🇺🇸", "美国", "美國", "洛杉矶", "硅谷", "圣何塞", "西雅图", "纽约", "芝加哥", "达拉斯",
            "UNITED STATES", "USA", "LOS ANGELES", "SAN JOSE", "SEATTLE", "NEW YORK", "LAX", "SJC", "US-",
            "-US", "[US]", " US "}},
    {"GB", {"🇬🇧", "英国", "英國", "伦敦", "UNITED KINGDOM", "LONDON", "LHR", "UK-", "GB-", "[UK]", "[GB]",
            " UK ", " GB "}},
    {"DE", {"🇩🇪", "德国", "德國", "法兰克福", "GERMANY", "FRANKFURT", "FRA", "DE-", "-DE", "[DE]", " DE "}},
    {"FR", {"🇫🇷", "法国", "法國", "巴黎", "FRANCE", "PARIS", "CDG", "FR-", "-FR", "[FR]", " FR "}},
    {"NL", {"🇳🇱", "荷兰", "荷蘭", "阿姆斯特丹", "NETHERLANDS", "AMSTERDAM", "AMS", "NL-", "-NL", "[NL]",
            " NL "}},
    {"CA", {"🇨🇦", "加拿大", "多伦多", "温哥华", "CANADA", "TORONTO", "VANCOUVER", "CA-", "-CA", "[CA]",
            " CA "}},
    {"AU", {"🇦🇺", "澳大利亚", "澳洲", "悉尼", "AUSTRALIA", "SYDNEY", "SYD", "AU-", "-AU", "[AU]", " AU "}},
    {"IN", {"🇮🇳", "印度", "孟买", "INDIA", "MUMBAI", "IN-", "[IN]"}},
    {"RU", {"🇷🇺", "俄罗斯", "莫斯科", "RUSSIA", "MOSCOW", "RU-", "[RU]"}},
    {"TR", {"🇹🇷", "土耳其", "伊斯坦布尔", "TURKEY", "ISTANBUL", "TR-", "[TR]"}},
    {"BR", {"🇧🇷", "巴西", "圣保罗", "BRAZIL", "BR-", "[BR]"}},
    {"MY", {"🇲🇾", "马来西亚", "大马", "吉隆坡", "MALAYSIA", "KUALA LUMPUR", "MY-", "[MY]"}},
    {"TH", {"🇹🇭", "泰国", "曼谷", "THAILAND", "BANGKOK", "TH-", "[TH]"}},
    {"VN", {"🇻🇳", "越南", "胡志明", "VIETNAM", "VN-", "[VN]"}},
    {"PH", {"🇵🇭", "菲律宾", "马尼拉", "PHILIPPINES", "MANILA", "PH-", "[PH]"}},
    {"ID", {"🇮🇩", "印尼", "印度尼西亚", "雅加达", "INDONESIA", "JAKARTA", "ID-", "[ID]"}},
    {"AE", {"🇦🇪", "迪拜", "阿联酋", "DUBAI", "UAE", "AE-", "[AE]"}},
    {"CH", {"🇨🇭", "瑞士", "苏黎世", "SWITZERLAND", "ZURICH", "CH-", "[CH]"}},
}};

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void AppendRegionalIndicator(std::string& out, char letter) {
  // U+1F1E6 + offset, always four UTF-8 bytes: F0 9F 87 A6..BF.
  int offset = (letter >= 'a' ? letter - 'a' : letter - 'A');
  out += '\xF0';
  out += '\x9F';
  out += '\x87';
  out += static_cast<char>(0xA6 + offset);
}

}  // namespace

std::string DetectNodeRegion(std::string_view name, std::string_view server) {
  std::string haystack;
  haystack.reserve(name.size() + server.size() + 3);
  haystack += ' ';
  haystack += name;
  haystack += ' ';
  haystack += server;
  haystack += ' ';
  haystack = proxy_text::Upper(haystack);
  for (const RegionRule& rule : kRules) {
    for (std::string_view pattern : rule.patterns) {
      if (haystack.find(pattern) != std::string::npos) return rule.code;
    }
  }
  return {};
}

std::string RegionFlag(std::string_view code) {
  if (code.size() != 2 || !IsAsciiLetter(code[0]) || !IsAsciiLetter(code[1])) {
    return "\xF0\x9F\x8C\x90";  // U+1F310 globe with meridians.
  }
  std::string flag;
  AppendRegionalIndicator(flag, code[0]);
  AppendRegionalIndicator(flag, code[1]);
  return flag;
}

}  // namespace zelto::core
