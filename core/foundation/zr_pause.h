// One-slot interface through which a caller interrupts a long, progressive
// operation at its next checkpoint. Callees never own it.
#pragma once

class IZR_Pause {
 public:
  // Nonzero when the operation should stop now.
  virtual int ShouldPause() = 0;

 protected:
  virtual ~IZR_Pause() = default;
};
