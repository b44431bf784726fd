#pragma once

// The product's name, version and platform as the build defines them. Banners,
// "Encoded By" texts and user-agent lines are made from these, never from literals.
namespace ProductInfo {
const char* Name();      // "Orbisync"
const char* Version();   // "0.1.0"
const char* Platform();  // "Linux"
}  // namespace ProductInfo
