declare module '@selvane/engine-glue' {
  const factory: (options: { wasmBinary: ArrayBuffer | Uint8Array }) => Promise<unknown>;
  export default factory;
}
