// Images from the phone are only ever shown as the data they claim to be.
export const jpeg_src = (base64: string) => `data:image/jpeg;base64,${base64}`;
export const png_src = (base64: string) => `data:image/png;base64,${base64}`;
