'use strict';
// Functions made by Node-API are sloppy-mode functions with own `arguments`
// and `caller`, which no class has. Each exported class is replaced by a
// strict constructor that shares its prototype: instances, instanceof,
// subclasses and the static methods are those of the native class.
function shapeLikeClass(Native) {
  const Shaped = function (...args) {
    // The prototype is the same object, so `new Native` gives the very
    // instance `new Shaped` must; only subclasses need their own new.target.
    if (new.target === Shaped) return new Native(...args);
    return new.target === undefined ? Reflect.apply(Native, this, args) : Reflect.construct(Native, args, new.target);
  };
  Object.defineProperty(Shaped, 'name', { value: Native.name });
  Object.defineProperty(Shaped, 'length', { value: Native.length });
  Object.defineProperty(Shaped, 'prototype', { value: Native.prototype, writable: false });
  Object.defineProperty(Native.prototype, 'constructor', { value: Shaped, writable: true, configurable: true });
  for (const key of Reflect.ownKeys(Native)) {
    if (!(key in Function.prototype) && !Object.hasOwn(Shaped, key)) {
      Object.defineProperty(Shaped, key, Object.getOwnPropertyDescriptor(Native, key));
    }
  }
  return Shaped;
}

// The methods of a class written in JavaScript, made enumerable like those
// that Node-API defines for the module's other classes.
function asNativeMembers(cls) {
  for (const name of Object.getOwnPropertyNames(cls.prototype)) {
    if (name !== 'constructor') Object.defineProperty(cls.prototype, name, { enumerable: true });
  }
}

module.exports = { shapeLikeClass, asNativeMembers };
