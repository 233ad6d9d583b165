#include "LayoutReader.h"

#include "Controls.h"
#include "Forms.h"
#include "Published.h"

#include <memory>
#include <set>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw EReadError("Error reading " + where + ": " + what);
}

class Reader {
public:
    explicit Reader(TComponent* root) : root_(root), form_(dynamic_cast<TCustomForm*>(root)) {}

    void Read(const TLayoutObject& top) {
        CollectNames(top);
        root_->Name = top.name;
        if (auto* c = dynamic_cast<TControl*>(root_)) c->SetLoadingState(true);
        try {
            Apply(root_, top);
            for (const TLayoutObject& child : top.children)
                Create(child, root_);
            for (const Fixup& f : fixups_)
                if (!SetProperty(f.component, *f.property, f.where))
                    Fail(f.where, "Invalid property value " + f.property->value.text);
        } catch (...) {
            Undo();
            throw;
        }
        root_->Loaded();
        for (TComponent* c : created_)
            c->Loaded();
        // Nothing was aligned while loading: place everything once, outside in.
        if (auto* w = dynamic_cast<TWinControl*>(root_)) w->AlignControls();
        for (TComponent* c : created_)
            if (auto* w = dynamic_cast<TWinControl*>(c)) w->AlignControls();
    }

private:
    struct Fixup {
        TComponent* component;
        const TLayoutProperty* property;
        std::string where;
    };

    void CollectNames(const TLayoutObject& obj) {
        if (!obj.name.empty()) names_.insert(obj.name);
        for (const TLayoutObject& c : obj.children)
            CollectNames(c);
    }

    void Create(const TLayoutObject& obj, TComponent* parent) {
        TComponent* c = CreateComponentOfClass(obj.className, root_);
        if (!c) throw EReadError("Class " + obj.className + " not found");
        created_.push_back(c);
        c->Name = obj.name;
        if (auto* control = dynamic_cast<TControl*>(c)) control->SetLoadingState(true);
        // Non-visual components sit on the form without being its children.
        if (!c->SetParentComponent(parent) && parent != root_)
            Fail(obj.name, obj.className + " cannot be placed in " + parent->Name);
        if (form_ && !obj.name.empty()) {
            if (!form_->SetPublishedField(obj.name, c))
                Fail(root_->Name + "." + obj.name,
                     "Field " + obj.name + " is not of class " + obj.className);
            published_.push_back(obj.name);
        }
        Apply(c, obj);
        for (const TLayoutObject& child : obj.children)
            Create(child, c);
    }

    void Apply(TComponent* c, const TLayoutObject& obj) {
        for (const TLayoutProperty& p : obj.properties) {
            std::string where = (obj.name.empty() ? obj.className : obj.name) + "." + p.name;
            bool ident = p.value.kind == TPropValue::Kind::Ident;
            if (p.name.size() > 2 && p.name.compare(0, 2, "On") == 0 && ident) {
                BindEvent(c, p, where);
            } else if (ident && names_.count(p.value.text)) {
                fixups_.push_back({c, &p, where});
            } else if (!SetProperty(c, p, where)) {
                // A non-visual component's place on the design surface.
                if ((p.name == "Left" || p.name == "Top") && !dynamic_cast<TControl*>(c) &&
                    p.value.kind == TPropValue::Kind::Integer)
                    continue;
                Fail(where, "Property " + p.name + " does not exist");
            }
        }
    }

    static bool SetProperty(TComponent* c, const TLayoutProperty& p, const std::string& where) {
        try {
            return c->SetProperty(p.name, p.value);
        } catch (const EReadError& e) {
            Fail(where, e.Message);
        }
    }

    void BindEvent(TComponent* c, const TLayoutProperty& p, const std::string& where) {
        const std::any* method = root_->FindMethod(p.value.text);
        if (method && c->SetEvent(p.name, *method)) return;
        bool exists = false;
        for (const std::any& probe : EventTypes())
            if (c->SetEvent(p.name, probe)) {
                exists = true;
                break;
            }
        if (!exists) Fail(where, "Property " + p.name + " does not exist");
        if (!method) Fail(where, "Invalid property value: handler " + p.value.text + " not found");
        Fail(where, "Invalid property value: handler " + p.value.text + " is of the wrong type");
    }

    void Undo() {
        if (form_)
            for (const std::string& name : published_)
                form_->SetPublishedField(name, nullptr);
        for (auto it = created_.rbegin(); it != created_.rend(); ++it)
            delete *it;
        created_.clear();
    }

    TComponent* root_;
    TCustomForm* form_;
    std::set<std::string> names_;
    std::vector<TComponent*> created_;
    std::vector<std::string> published_;
    std::vector<Fixup> fixups_;
};

} // namespace

void ReadComponentLayout(TComponent* root, const std::string& text, const std::string& rootClass) {
    TLayoutObject top = ParseLayout(text);
    if (!rootClass.empty() && top.className != rootClass)
        throw EReadError("Error reading layout: it describes a " + top.className + ", not a " +
                         rootClass);
    Reader(root).Read(top);
}
