declare module '@selvane/engine-glue' {
  const factory: (options: {
    wasmBinary?: ArrayBuffer | Uint8Array;
    instantiateWasm?: (imports: WebAssembly.Imports, receive: (instance: WebAssembly.Instance) => void) => object;
  }) => Promise<unknown>;
  export default factory;
}
