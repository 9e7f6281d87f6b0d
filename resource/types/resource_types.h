// RegisterResourceTypes: the registration call of this library's types:
// the resource types Blob and PrototypeResource, and the reflected classes RsMungeParams and
// InstallManifest (so that object text can name them). The program calls
// it once before any thread starts, as the other libraries' registration
// calls; tests call it before they use those types. A second call does
// nothing.
#pragma once

void RegisterResourceTypes();
