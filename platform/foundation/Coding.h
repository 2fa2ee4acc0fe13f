#pragma once
// Coding: an object that can be written into a keyed archive (KeyedArchiver) and made again from
// one (KeyedUnarchiver). The class supplies:
//   - classNameForCoder(): the name written into the archive ("ZEForecastPlace");
//   - encodeWithCoder(coder): writes its state by key, with the widths it wants kept;
//   - a static `std::shared_ptr<T> initWithCoder(KeyedUnarchiver&)` that reads it back, registered
//     once under the same name with KeyedUnarchiver::setClass<T>("ZEForecastPlace").
//
//   class Place : public Coding {
//   public:
//       std::string classNameForCoder() const override { return "Place"; }
//       void encodeWithCoder(KeyedArchiver& c) const override { c.encodeFloat(lat_, "lat"); }
//       static std::shared_ptr<Place> initWithCoder(KeyedUnarchiver& c)
//       { auto p = std::make_shared<Place>(); p->lat_ = c.decodeFloatForKey("lat"); return p; }
//   };
//
// Thread: whatever the implementing class says; coders call it on the coder's thread.

#include <string>

namespace platform {

class KeyedArchiver;

class Coding {
public:
    virtual ~Coding() = default;
    virtual std::string classNameForCoder() const = 0;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

} // namespace platform
