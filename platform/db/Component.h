#pragma once
// The platform's component model: ownership, names, Tag, and the hooks through
// which a stored layout creates components and sets their properties and events.
#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
    virtual std::string ClassName() const { return "TObject"; }
};

// One property value read from a stored layout.
struct TPropValue {
    enum class Kind { Integer, Float, String, Ident, Set, Binary, Strings, Boolean };
    Kind kind = Kind::Integer;
    int64_t integer = 0;
    double number = 0;
    std::string text;               // String (UTF-8), Ident
    std::vector<std::string> items; // Set members, Strings list
    std::vector<uint8_t> bytes;     // Binary
};

// True/False as the layout writes them (identifier or boolean).
inline bool PropAsBool(const TPropValue& v) {
    if (v.kind == TPropValue::Kind::Ident) return v.text == "True" || v.text == "true";
    return v.integer != 0;
}

enum class TOperation { opInsert, opRemove };

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string ClassName() const override { return "TComponent"; }

    std::string Name;
    int Tag = 0;
    TComponent* Owner() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return components_; }
    TComponent* FindComponent(const std::string& name) const;

    // Layout streaming. Each returns false for a name the class does not know,
    // which the layout reader reports as a load error.
    virtual bool SetProperty(const std::string& name, const TPropValue& value);
    virtual bool SetEvent(const std::string& name, const std::any& method);
    // The object a child is declared in (a control's parent, a field's data set).
    virtual bool SetParentComponent(TComponent* parent);
    // After the whole layout is read.
    virtual void Loaded() {}

    // A root (the form) resolves handler names and published fields.
    virtual const std::any* FindMethod(const std::string& name) const;
    virtual bool SetPublishedField(const std::string& name, TComponent* component);

    // Sent to every component of the owner when one of them goes away.
    virtual void Notification(TComponent* component, TOperation operation);

protected:
    void DestroyComponents();

private:
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
};

// Registered classes, created by name from a stored layout.
using TComponentFactory = std::function<TComponent*(TComponent* owner)>;
void RegisterClass(const std::string& className, TComponentFactory factory);
TComponent* CreateComponentOfClass(const std::string& className,
                                   TComponent* owner); // nullptr when unknown

// Binds a layout event to a typed handler: the stored method must be of type E.
template <typename E> bool AssignEvent(E& event, const std::any& method) {
    if (const E* m = std::any_cast<E>(&method)) {
        event = *m;
        return true;
    }
    return false;
}

using TNotifyEvent = std::function<void(TObject* Sender)>;
