#pragma once
// A small element tree read with expat, for checking that served documents are well-formed and
// hold the elements their readers need. Test code only.

#include <expat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sandbox::testing {

struct XMLElement {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::unique_ptr<XMLElement>> children;

    // Every element named `wanted` in this subtree, in document order (this one included).
    std::vector<const XMLElement*> findAll(const std::string& wanted) const
    {
        std::vector<const XMLElement*> found;
        collect(wanted, found);
        return found;
    }
    const XMLElement* child(const std::string& wanted) const
    {
        for (const auto& c : children)
            if (c->name == wanted)
                return c.get();
        return nullptr;
    }

private:
    void collect(const std::string& wanted, std::vector<const XMLElement*>& found) const
    {
        if (name == wanted)
            found.push_back(this);
        for (const auto& c : children)
            c->collect(wanted, found);
    }
};

// The document's root, or nullptr with `error` set when it is not well-formed.
inline std::unique_ptr<XMLElement> parseXML(const std::string& text, std::string* error = nullptr)
{
    struct State {
        std::unique_ptr<XMLElement> root;
        std::vector<XMLElement*> open;
    } state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& s = *static_cast<State*>(data);
            auto element = std::make_unique<XMLElement>();
            element->name = name;
            for (int i = 0; attributes[i]; i += 2)
                element->attributes[attributes[i]] = attributes[i + 1];
            XMLElement* raw = element.get();
            if (s.open.empty())
                s.root = std::move(element);
            else
                s.open.back()->children.push_back(std::move(element));
            s.open.push_back(raw);
        },
        [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        auto& s = *static_cast<State*>(data);
        if (!s.open.empty())
            s.open.back()->text.append(text, static_cast<std::size_t>(length));
    });
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    if (!ok && error)
        *error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " + std::to_string(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    return ok ? std::move(state.root) : nullptr;
}

} // namespace sandbox::testing
