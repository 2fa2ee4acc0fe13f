#pragma once
// The HTML entity tables used by the markup escaping functions: pairs of entity text and the UTF-16
// code unit it stands for, sorted by code unit.

#include <span>

struct TBXHTMLEntity {
    const char* entity;
    char16_t unit;
};

// The five XML entities and the HTML 4.01 special characters above 127 (33 entries).
std::span<const TBXHTMLEntity> TBXHTMLBasicEntities();
// "&apos;" and the whole HTML 4.01 character-entity list (253 entries).
std::span<const TBXHTMLEntity> TBXHTMLFullEntities();
