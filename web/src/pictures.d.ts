// The program's pictures, rendered when the web interface is built: URL path by picture stem.
declare module 'virtual:pictures' {
  const pictures: Readonly<Record<string, string>>;
  export default pictures;
}
