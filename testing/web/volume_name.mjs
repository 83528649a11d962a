// The name the program opens its volume by, in its working directory: the
// JavaScript side of testing/volume_builder.h's kVolumeName, for the scripts
// that put a volume in a folder for the program, the page or the worker.
export const kVolumeName = 'ressci.000';
